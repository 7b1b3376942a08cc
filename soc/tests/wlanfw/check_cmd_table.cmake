# The debug shell's console entry lies in the section the platform console collects: one
# 16-byte entry of QNC5934D_RCU_Normal_Dbg.o in .cmd.table.data, its handler CmdFW.
#   cmake -DARCHIVE=... -DOBJDUMP=... -P this

execute_process(COMMAND ${OBJDUMP} -h -r -j .cmd.table.data ${ARCHIVE}
                OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${ARCHIVE}")
endif()
string(REGEX MATCH "QNC5934D_RCU_Normal_Dbg\\.o:[^\n]*\n(.*)" member "${out}")
if(NOT member)
  message(FATAL_ERROR "${ARCHIVE}: no QNC5934D_RCU_Normal_Dbg.o with a .cmd.table.data section")
endif()
string(REGEX REPLACE "\n[^\n]+:[ ]+file format[^\n]*\n.*" "" member "${CMAKE_MATCH_1}")
if(NOT member MATCHES "\\.cmd\\.table\\.data[ ]+00000010 ")
  message(FATAL_ERROR "${ARCHIVE}: .cmd.table.data of QNC5934D_RCU_Normal_Dbg.o is not one "
                      "16-byte entry:\n${member}")
endif()
if(NOT member MATCHES "R_ARM_ABS32[ ]+CmdFW")
  message(FATAL_ERROR "${ARCHIVE}: the console entry does not name CmdFW:\n${member}")
endif()
message("${ARCHIVE}: the FWDBG entry is in .cmd.table.data")
