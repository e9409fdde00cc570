# qel_windows_manifest(TARGET): on Windows, gives the program the launcher's application manifest, which
# makes it aware of paths longer than 260 characters.
function(qel_windows_manifest target)
    if(WIN32)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/packaging/windows/long_paths.rc)
    endif()
endfunction()
