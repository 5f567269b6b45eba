# The help desk's identity, built into the program beside the Console URL: a phone
# number shown to the customer and, optionally, the address of the privacy notice.
# Both reach the page and the terminal as plain text; they are checked here so that
# nothing but a short line of printable characters can ever be built in.

# Fails the configure step unless value is empty or printable ASCII of at most max
# characters, without the characters that mean something in a C string, a script
# string, mark-up or a CMake list.
function(tervan_check_helpdesk name value max)
  if(value STREQUAL "")
    return()
  endif()
  string(LENGTH "${value}" n)
  if(n GREATER max)
    message(FATAL_ERROR "${name} is ${n} characters long; at most ${max} are allowed")
  endif()
  if(value MATCHES "[^ -~]")
    message(FATAL_ERROR "${name} may hold only printable ASCII characters: [${value}]")
  endif()
  foreach(c "\"" "\\" "<" ">" "`" ";")
    string(FIND "${value}" "${c}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name} must not contain ${c}: [${value}]")
    endif()
  endforeach()
  if(value MATCHES "^ " OR value MATCHES " $")
    message(FATAL_ERROR "${name} must not start or end with a blank: [${value}]")
  endif()
endfunction()

set(TERVAN_HELPDESK_PHONE_MAX 32)
set(TERVAN_PRIVACY_URL_MAX 120)
