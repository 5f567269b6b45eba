# Builds the assistance page into the program as a text: page_embed.cpp holds it as one
# raw string literal, regenerated whenever the page changes.
#   include(page.cmake) after tervan_app exists, or run as a script with PAGE and OUT.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${PAGE}" text)
  set(delim "tervan_page")
  string(FIND "${text}" ")${delim}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${PAGE} holds the literal's closing sequence )${delim}\"")
  endif()
  file(WRITE "${OUT}.tmp"
    "// Generated from ${PAGE}; do not edit.\n"
    "#include \"app/page_embed.h\"\n\n"
    "namespace tervan::app {\n\n"
    "std::string_view assistancePage() {\n"
    "  static constexpr char kPage[] = R\"${delim}(${text})${delim}\";\n"
    "  return {kPage, sizeof kPage - 1};\n"
    "}\n\n"
    "}  // namespace tervan::app\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(tervan_page ${CMAKE_CURRENT_LIST_DIR}/assistance_page.html)
set(tervan_page_cpp ${CMAKE_CURRENT_BINARY_DIR}/page_embed.cpp)
if(NOT EXISTS ${tervan_page})
  message(FATAL_ERROR "the assistance page ${tervan_page} is missing")
endif()
add_custom_command(OUTPUT ${tervan_page_cpp}
  COMMAND ${CMAKE_COMMAND} -DPAGE=${tervan_page} -DOUT=${tervan_page_cpp} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${tervan_page} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the assistance page" VERBATIM)
target_sources(tervan_app PRIVATE ${tervan_page_cpp})
