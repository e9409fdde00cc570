# The version of CMakeLists.txt as the package's files name it, and the changelog of an operator's rebuild.
# Included by packaging/CMakeLists.txt with `package` and `contact` set; sets `changelog`, the changelog
# that the package ships.

# The changelog's last entry and the AppStream data's last release are this version, of its day: a version
# raised in CMakeLists.txt alone would give a package that tells two.
string(REPLACE "." "[.]" version_pattern "${PROJECT_VERSION}")
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" release_day "${QEL_RELEASE_DATE}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR month_index "${CMAKE_MATCH_2} - 1")
list(GET months ${month_index} month)
math(EXPR day "${CMAKE_MATCH_3}") # a changelog's date may write the day without its leading zero
set(changelog_day "${day} ${month} ${CMAKE_MATCH_1}")
set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/deb/changelog)
file(STRINGS ${changelog} changelog_title LIMIT_COUNT 1)
file(STRINGS ${changelog} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_title MATCHES "^${package} \\(${version_pattern}-1\\) "
   OR NOT changelog_trailer MATCHES ", 0?${changelog_day} ")
    message(FATAL_ERROR "packaging/deb/changelog: the last entry must be ${package} (${PROJECT_VERSION}-1) "
                        "of ${changelog_day}, the version and QEL_RELEASE_DATE of CMakeLists.txt")
endif()
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/cz.orvandel.QelLauncher.metainfo.xml last_release
     REGEX "<release " LIMIT_COUNT 1)
if(NOT last_release MATCHES "<release version=\"${version_pattern}\" date=\"${QEL_RELEASE_DATE}\"")
    message(FATAL_ERROR "packaging/cz.orvandel.QelLauncher.metainfo.xml: the last release must be "
                        "${PROJECT_VERSION} of ${QEL_RELEASE_DATE}, the version and QEL_RELEASE_DATE of "
                        "CMakeLists.txt")
endif()

# A revision above 1 is a rebuild by an operator (other addresses, keys or CA): its changelog starts with
# an entry of that revision, since lintian holds the package's version to the changelog's last entry. The
# entry carries the time of the configure (SOURCE_DATE_EPOCH when set), but never one before the release's
# entry: lintian also refuses a last entry that is not newer than the one below it.
if(QEL_PACKAGE_REVISION GREATER 1)
    execute_process(COMMAND dpkg-parsechangelog -l ${changelog} -S Timestamp
                    OUTPUT_VARIABLE release_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(TIMESTAMP build_time "%s" UTC)
    if(build_time LESS_EQUAL release_time)
        math(EXPR build_time "${release_time} + 1")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d @${build_time}
                    OUTPUT_VARIABLE build_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${changelog} released)
    set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog)
    file(WRITE ${changelog}
         "${package} (${PROJECT_VERSION}-${QEL_PACKAGE_REVISION}) bookworm; urgency=medium\n\n"
         "  * Rebuilt by the operator with settings of their own (the distribution\n"
         "    server's address, its certificates or the manifest's signing keys);\n"
         "    the launcher is that of ${PROJECT_VERSION}-1.\n\n"
         " -- ${contact}  ${build_date}\n\n"
         "${released}")
endif()
