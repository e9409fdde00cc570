# qel_public_headers(TARGET FOLDER): the headers of src/FOLDER are included as "FOLDER/name.h" by TARGET and
# by what links TARGET, and by nothing else. Each library's include path holds only a link named FOLDER to
# its own folder, so an include across the layering (sync including game/..., say) does not compile.
function(qel_public_headers target folder)
    set(root ${PROJECT_BINARY_DIR}/include/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
