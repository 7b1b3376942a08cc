# The joint test links the driver pieces' archive and the firmware's archive into one program:
# a global name both define would bind one side's callers to the other side's code. Lists the
# names both archives define and fails naming each clash (the fix: make the internal one
# file-static where it lives).
#   cmake -DNM=... -DDRIVER=libwlandrv.a -DFIRMWARE=libwlanfw.a -P this

cmake_policy(SET CMP0057 NEW)

function(defined_names archive out)
  execute_process(COMMAND ${NM} --defined-only -g ${archive} OUTPUT_VARIABLE text
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${archive}")
  endif()
  # global definitions (weak ones, W/V, are merged by the linker and do not clash)
  string(REGEX MATCHALL "\n[0-9a-f]+ [A-TX-Z] [^\n]+" lines "\n${text}")
  set(names "")
  foreach(l ${lines})
    string(REGEX REPLACE "^\n[0-9a-f]+ [A-Z] " "" name "${l}")
    # the compiler's position-independent-code helpers: hidden, one per object in a COMDAT
    # group that the linker keeps once
    if(NOT name MATCHES "^__x86\\.get_pc_thunk\\.")
      list(APPEND names ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

defined_names(${DRIVER} driver)
defined_names(${FIRMWARE} firmware)
set(clash "")
foreach(name ${driver})
  if(name IN_LIST firmware)
    string(APPEND clash "\n  defined by both archives: ${name}")
  endif()
endforeach()
if(clash)
  message(FATAL_ERROR "${DRIVER} and ${FIRMWARE}:${clash}")
endif()
list(LENGTH driver nd)
list(LENGTH firmware nf)
message("no clash: ${nd} global names in ${DRIVER}, ${nf} in ${FIRMWARE}")
