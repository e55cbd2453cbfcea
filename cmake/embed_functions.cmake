# embed_file(<target> <input> <namespace> <symbol> [BROTLI])
# Adds a generated source to <target> that holds the bytes of <input> (Brotli-compressed at build time
# when BROTLI is given) as `namespace::symbol`, a std::span<const unsigned char>.
find_program(BROTLI_TOOL brotli REQUIRED)

function(embed_file target input namespace symbol)
  cmake_parse_arguments(EMBED "BROTLI" "" "" ${ARGN})
  get_filename_component(input "${input}" ABSOLUTE)
  string(REPLACE "::" "_" ns_id "${namespace}")
  set(output "${CMAKE_BINARY_DIR}/embedded/${ns_id}_${symbol}.cpp")
  set(source "${input}")
  set(depends "${input}")
  if(EMBED_BROTLI)
    set(source "${CMAKE_BINARY_DIR}/embedded/${ns_id}_${symbol}.br")
    add_custom_command(OUTPUT "${source}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/embedded"
      COMMAND ${BROTLI_TOOL} --best --force --no-copy-stat -o "${source}" "${input}"
      DEPENDS "${input}" VERBATIM)
    set(depends "${source}")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DNAMESPACE=${namespace} -P "${PROJECT_SOURCE_DIR}/cmake/embed.cmake"
    DEPENDS "${depends}" "${PROJECT_SOURCE_DIR}/cmake/embed.cmake" VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
