# QEL_MANIFEST_PUBLIC_KEY: the minisign public keys that must sign the update manifest, checked here so that
# a launcher that would trust no key, or the wrong text, is never built. Each is the base64 line of a
# minisign ".pub" file: "RW" and 54 more characters, 42 bytes ("Ed", the key id, the Ed25519 key). The third
# character holds the end of "d" and so is one of Q, R, S, T. More than one key lets an operator move to a
# new key while players still run launchers that know only the old one.
# Sets QEL_MANIFEST_PUBLIC_KEYS: the keys separated by single blanks, as build_settings.h carries them.
string(REGEX REPLACE "[ \t\r\n;,]+" ";" qel_keys "${QEL_MANIFEST_PUBLIC_KEY}")
list(REMOVE_ITEM qel_keys "")
foreach(key IN LISTS qel_keys)
    if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]+$")
        message(FATAL_ERROR "QEL_MANIFEST_PUBLIC_KEY: '${key}' is not a minisign public key: give the line "
                            "of the .pub file that starts with RW (minisign -G writes it)")
    endif()
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 56)
        message(FATAL_ERROR "QEL_MANIFEST_PUBLIC_KEY: '${key}' has ${length} characters; a minisign public key "
                            "has 56")
    endif()
endforeach()
list(REMOVE_DUPLICATES qel_keys)
list(JOIN qel_keys " " QEL_MANIFEST_PUBLIC_KEYS)
list(LENGTH qel_keys qel_key_count)
if(qel_key_count EQUAL 1)
    message(STATUS "The manifest must be signed by: ${QEL_MANIFEST_PUBLIC_KEYS}")
elseif(qel_key_count GREATER 1)
    # Any one of them makes a manifest the operator's: a launcher takes the signature of each it pins.
    message(STATUS "The manifest must be signed by one of: ${QEL_MANIFEST_PUBLIC_KEYS}")
else()
    # A warning, not an error: the builds for the tests pin no key on purpose. The words are those of
    # warn_if_unsigned in scripts/signing.sh; tests/CMakeLists.txt checks that both say the same.
    message(WARNING "QEL_MANIFEST_PUBLIC_KEY is empty: this build trusts any manifest its server serves. "
                    "To pin your key, give the second line of the .pub file that minisign -G makes "
                    "(sed -n 2p qel.pub):\n"
                    "  cmake --preset release -DQEL_MANIFEST_PUBLIC_KEY=RW...")
endif()
