# Installs the tunnel service with the default prefix into a staging folder and checks that each
# file lands where the system reads it and that the folders agree with the unit's.
set(stage "${BUILD}/tunnel-install-check")
file(REMOVE_RECURSE "${stage}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD}" --component tunnel --prefix /usr/local
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()

set(bus_name "group.${BUNDLE}.tunnel")
foreach(path
    "usr/local/libexec/halvo-tunnel"
    "usr/share/dbus-1/system.d/${bus_name}.conf"
    "usr/local/share/dbus-1/system-services/${bus_name}.service"
    "usr/local/lib/systemd/system/halvo-tunnel.service")
  if(NOT EXISTS "${stage}/${path}")
    message(FATAL_ERROR "missing: /${path}")
  endif()
endforeach()

file(READ "${stage}/usr/local/lib/systemd/system/halvo-tunnel.service" unit)
foreach(line "ExecStart=/usr/local/libexec/halvo-tunnel" "StateDirectory=halvo-tunnel" "RuntimeDirectory=halvo-tunnel")
  string(FIND "${unit}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the unit lacks ${line}")
  endif()
endforeach()
string(FIND "${unit}" "HALVO_APP_GROUP_DIR" shared)
if(NOT shared EQUAL -1)
  message(FATAL_ERROR "the unit points every user at one shared folder")
endif()

# The service's compiled-in folders are the ones systemd makes for the unit.
foreach(folder "/var/lib/halvo-tunnel" "/run/halvo-tunnel")
  file(STRINGS "${stage}/usr/local/libexec/halvo-tunnel" found REGEX "^${folder}$" LIMIT_COUNT 1)
  if(NOT found)
    message(FATAL_ERROR "the service does not use ${folder}")
  endif()
endforeach()
file(REMOVE_RECURSE "${stage}")
