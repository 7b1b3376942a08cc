# Writes the offset of SYMBOL in ELF (linked at BASE) as hex text into OUT.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${ELF} failed")
endif()
# nm may print the address sign-extended to 64 bits: its low 32 bits count.
set(h "[0-9a-fA-F]")
string(REGEX MATCH "(${h}${h}${h}${h}${h}${h}${h}${h}) [tT] ${SYMBOL}\n" line "${symbols}")
if(NOT line)
  message(FATAL_ERROR "${ELF} has no symbol ${SYMBOL}")
endif()
math(EXPR offset "0x${CMAKE_MATCH_1} - ${BASE}" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE ${OUT} "${offset}\n")
