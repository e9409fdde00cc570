# Installs the build into a fresh prefix and runs the installed programs from there.
# Called with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(files bin/qel_launcher bin/qel_sync bin/qel_manifest bin/qel_publish bin/qel_check
          share/applications/qel-launcher.desktop
          share/metainfo/cz.orvandel.QelLauncher.metainfo.xml share/icons/hicolor/scalable/apps/qel-launcher.svg
          share/doc/qel-launcher/copyright)
foreach(size 16 24 32 48 64 128 256)
    list(APPEND files share/icons/hicolor/${size}x${size}/apps/qel-launcher.png)
endforeach()
set(compressed share/doc/qel-launcher/changelog.Debian.gz)
# Every program's manual page in English, and in Czech beside it.
foreach(program qel_launcher qel_sync qel_manifest qel_publish qel_check)
    list(APPEND compressed share/man/man1/${program}.1.gz share/man/cs/man1/${program}.1.gz)
endforeach()
foreach(file ${files} ${compressed})
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
foreach(file ${compressed})
    file(READ "${PREFIX}/${file}" magic LIMIT 2 HEX)
    if(NOT magic STREQUAL "1f8b")
        message(FATAL_ERROR "not compressed with gzip: ${file}")
    endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/qel_sync" --help RESULT_VARIABLE result OUTPUT_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out MATCHES "qel_sync \\[--json\\]")
    message(FATAL_ERROR "the installed qel_sync --help failed (${result}): ${out}")
endif()
foreach(tool qel_manifest qel_publish qel_check)
    execute_process(COMMAND "${PREFIX}/bin/${tool}" --help RESULT_VARIABLE result OUTPUT_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT out MATCHES ": ${tool} ")
        message(FATAL_ERROR "the installed ${tool} --help failed (${result}): ${out}")
    endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/qel-launcher.desktop"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "desktop-file-validate refused the desktop entry: ${out}")
    endif()
endif()
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
    execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --strict
                            "${PREFIX}/share/metainfo/cz.orvandel.QelLauncher.metainfo.xml"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "appstreamcli refused the AppStream data: ${out}")
    endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
