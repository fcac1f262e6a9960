# cmake -DBUILD=dir -DSTAGE=dir -DRULES_DIR=dir -P check-install.cmake: installs the build
# for the prefix /usr into the staging folder STAGE (DESTDIR) and fails unless the command
# line, its manual pages, its completions and the dongle's udev rule are where they belong.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file usr/bin/corvanta usr/share/man/man1/corvanta.1 usr/share/man/man1/corvanta-write.1
             usr/share/man/man1/corvanta-doctor.1 usr/share/bash-completion/completions/corvanta
             usr/share/zsh/vendor-completions/_corvanta usr/share/fish/vendor_completions.d/corvanta.fish)
  if(NOT EXISTS ${STAGE}/${file})
    message(FATAL_ERROR "/${file} is not installed")
  endif()
endforeach()
# Where udev reads rules (never under /usr/local, which it does not read).
if(NOT RULES_DIR MATCHES "^/(usr/)?lib/udev/rules.d$")
  message(FATAL_ERROR "the udev rule goes to ${RULES_DIR}, where udev does not look")
endif()
set(rule ${STAGE}${RULES_DIR}/60-corvanta-bdm-dongle.rules)
if(NOT EXISTS ${rule})
  message(FATAL_ERROR "the udev rule is not installed in ${RULES_DIR}")
endif()
file(STRINGS ${rule} lines REGEX "^[^#]")
string(JOIN "\n" text ${lines})
foreach(part "ATTR{idVendor}==\"28e9\"" "ATTR{idProduct}==\"0002\"" "TAG+=\"uaccess\"")
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the udev rule lacks ${part}")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})
