# Builds the assistance page into the program as a text: page_embed.cpp holds it as one
# raw string literal, regenerated whenever the page changes.
#   include(page.cmake) after tervan_app exists, or run as a script with PAGE and OUT.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${PAGE}" text)
  # The help desk's phone and privacy address take the place of the page's empty
  # ones, as script strings; checked again here, so the script alone is safe too.
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/HelpDesk.cmake)
  tervan_check_helpdesk(TERVAN_HELPDESK_PHONE "${PHONE}" ${TERVAN_HELPDESK_PHONE_MAX})
  tervan_check_helpdesk(TERVAN_PRIVACY_URL "${PRIVACY}" ${TERVAN_PRIVACY_URL_MAX})
  set(desk_line "const DESK = Object.freeze({ phone: '', privacy: '' });")
  string(FIND "${text}" "${desk_line}" first)
  string(FIND "${text}" "${desk_line}" final REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL final)
    message(FATAL_ERROR "${PAGE} must hold the line ${desk_line} exactly once")
  endif()
  foreach(v PHONE PRIVACY)
    string(REPLACE "&" "\\u0026" ${v} "${${v}}")
    string(REPLACE "'" "\\u0027" ${v} "${${v}}")
  endforeach()
  string(REPLACE "${desk_line}" "const DESK = Object.freeze({ phone: '${PHONE}', privacy: '${PRIVACY}' });"
         text "${text}")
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
  COMMAND ${CMAKE_COMMAND} -DPAGE=${tervan_page} -DOUT=${tervan_page_cpp}
          -DPHONE=${TERVAN_HELPDESK_PHONE} -DPRIVACY=${TERVAN_PRIVACY_URL} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${tervan_page} ${CMAKE_CURRENT_LIST_FILE} ${PROJECT_SOURCE_DIR}/cmake/HelpDesk.cmake
  COMMENT "Embedding the assistance page" VERBATIM)
target_sources(tervan_app PRIVATE ${tervan_page_cpp})
