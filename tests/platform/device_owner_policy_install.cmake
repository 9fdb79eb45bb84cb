# Installs the application component into a staging folder with a prefix polkit does not read and
# checks that the device-owner action still lands where polkit reads actions, asking the user's own
# password.
set(stage "${BUILD}/device-owner-policy-check")
file(REMOVE_RECURSE "${stage}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD}" --component app --prefix /usr/local
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
string(TOLOWER "${BUNDLE}" lower)
set(policy "${stage}/usr/share/polkit-1/actions/${lower}.confirm-device-owner.policy")
if(NOT EXISTS "${policy}")
  message(FATAL_ERROR "missing: ${policy}")
endif()
file(READ "${policy}" text)
foreach(part "<action id=\"${lower}.confirm-device-owner\">" "<allow_active>auth_self</allow_active>"
    "<allow_inactive>auth_self</allow_inactive>" "<allow_any>auth_self</allow_any>")
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the policy lacks ${part}")
  endif()
endforeach()
file(REMOVE_RECURSE "${stage}")
