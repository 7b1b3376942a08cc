# The chip's archive holds the sleep driver's core pieces: arm-none-eabi-objdump -d shows the
# SVC handler that resumes a power-gated thread (it loads r4-r11 from the frame, points PSP at
# the rest and returns to thread mode on PSP) in wlanfw_socpower_m33.o.
#   cmake -DARCHIVE=... -DOBJDUMP=... -P this

execute_process(COMMAND ${OBJDUMP} -d ${ARCHIVE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${ARCHIVE}")
endif()
string(FIND "${out}" "wlanfw_socpower_m33.o:" member)
if(member EQUAL -1)
  message(FATAL_ERROR "no wlanfw_socpower_m33.o in ${ARCHIVE}")
endif()
string(SUBSTRING "${out}" ${member} -1 rest)
string(FIND "${rest}" "<SOCPS_vWFSSVCHandler>:\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no SOCPS_vWFSSVCHandler in wlanfw_socpower_m33.o")
endif()
# the handler's lines, up to the blank line after them (or the end of the listing)
string(SUBSTRING "${rest}" ${at} -1 body)
string(FIND "${body}" "\n\n" end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${body}" 0 ${end} body)
endif()
foreach(insn "ldmia[^\n]*r0!, {r4, r5, r6, r7}" "mov[^\n]*r8, r4" "mov[^\n]*(r11|fp), r7"
             "msr[^\n]*PSP, r0" "bx[^\n]*r0")
  if(NOT body MATCHES "${insn}")
    message(FATAL_ERROR "SOCPS_vWFSSVCHandler lacks ${insn}:\n${body}")
  endif()
endforeach()
message("SOCPS_vWFSSVCHandler:\n${body}")
