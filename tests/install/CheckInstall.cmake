# Installs the build under a throw-away prefix, as `cmake --install build --prefix ~/.local`
# does, and checks that the scheduled backup lands where a systemd user manager looks, runs
# the program installed under that prefix, and is off until enabled.
# Run with -DBUILD_DIR=<build> -DPREFIX=<empty folder>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(units "${PREFIX}/share/systemd/user")
foreach(file marovinde-backup.service marovinde-backup.timer marovinde-backup@.service marovinde-backup@.timer)
  if(NOT EXISTS "${units}/${file}")
    message(FATAL_ERROR "${file} is not installed in ${units}")
  endif()
endforeach()

file(READ "${units}/marovinde-backup.service" service)
string(FIND "${service}" "ExecStart=${PREFIX}/bin/Marovinde --backup\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the service does not run ${PREFIX}/bin/Marovinde --backup:\n${service}")
endif()
file(READ "${units}/marovinde-backup@.service" template)
string(FIND "${template}" "ExecStart=${PREFIX}/bin/Marovinde --backup --profile %E/%i.INI\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template service does not name its profile:\n${template}")
endif()
# A timer is started only when enabled: nothing in the install enables it.
file(GLOB enabled "${PREFIX}/share/systemd/user/*.wants/*")
if(enabled)
  message(FATAL_ERROR "a unit is enabled by the install: ${enabled}")
endif()

find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify --man=no marovinde-backup.service marovinde-backup.timer
                  WORKING_DIRECTORY "${units}" RESULT_VARIABLE verified ERROR_VARIABLE complaints)
  if(NOT verified EQUAL 0 OR NOT complaints STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify: ${complaints}")
  endif()
endif()
