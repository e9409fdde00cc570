# QEL_CA_FILE: a PEM file of CA certificates that the programs trust instead of the system's store, for a
# private distribution server. Its text is built into the programs, so that a Debian package or a Windows
# installer works on machines that have no such file: the file is read here, when the launcher is
# configured, and never where it runs. (A path built in would name a file of the build machine, and every
# request of a player would fail on it.) A file that is missing or holds no certificate stops the configure.
# Sets QEL_CA_CERTIFICATES: the file's text as a C++ string literal, "" without a file.

# qel_string_literal(FILE VARIABLE): VARIABLE is the bytes of FILE as a C++ string literal, each byte
# written as \xHH, in lines of 32 bytes: no character of the file (a quote, a backslash, a line end, a
# byte of UTF-8) can end or change the literal.
function(qel_string_literal file variable)
    file(READ "${file}" hex HEX)
    string(REPEAT "[0-9a-f]" 64 line) # CMake's expressions have no {n}
    string(REGEX REPLACE "(${line})" "\\1;" lines "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" lines "${lines}")
    list(JOIN lines "\"\n    \"" literal)
    set(${variable} "\"${literal}\"" PARENT_SCOPE)
endfunction()

set(QEL_CA_CERTIFICATES "\"\"")
if(QEL_CA_FILE)
    get_filename_component(qel_ca_path "${QEL_CA_FILE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    if(NOT EXISTS "${qel_ca_path}" OR IS_DIRECTORY "${qel_ca_path}")
        message(FATAL_ERROR "QEL_CA_FILE: ${qel_ca_path} is no file; give the PEM file of the CA "
                            "certificates to trust (its text is built into the programs)")
    endif()
    file(STRINGS "${qel_ca_path}" qel_ca_begins REGEX "^-----BEGIN CERTIFICATE-----\r?$")
    list(LENGTH qel_ca_begins qel_ca_count)
    if(qel_ca_count EQUAL 0)
        message(FATAL_ERROR "QEL_CA_FILE: ${qel_ca_path} holds no certificate in PEM form "
                            "(-----BEGIN CERTIFICATE-----)")
    endif()
    qel_string_literal("${qel_ca_path}" QEL_CA_CERTIFICATES)
    # A CA file that changes makes the next build configure again, and so take the new text. (Run alone
    # with -P, as its tests run it, there is no build.)
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${qel_ca_path}")
    endif()
    if(qel_ca_count EQUAL 1)
        set(qel_ca_count "1 CA certificate")
    else()
        set(qel_ca_count "${qel_ca_count} CA certificates")
    endif()
    message(STATUS "Built in, instead of the system's certificate store: ${qel_ca_count} of ${qel_ca_path}")
endif()
