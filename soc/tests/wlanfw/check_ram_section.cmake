# The sleep driver's routines that run while the flash is powered down are in the section
# .wlanfw_ram.text of the chip's archive (the image's linker script places it in RAM), and the
# routines that stay in flash are not.
#   cmake -DARCHIVE=... -DOBJDUMP=... -P this

execute_process(COMMAND ${OBJDUMP} -t ${ARCHIVE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t failed on ${ARCHIVE}")
endif()
set(in_ram SOCPS_SleepCG_RAM SOCPS_SleepPG_RAM SOCPS_DeepSleep_RAM SOCPS_WakeFromPG
           SOCPS_SetWakeEvent SOCPS_SetWakeEventAON SOCPS_ClearWakePin SOCPS_ClearWakeEvent
           SOCPS_SetWakepin SOCPS_OSC2M_Cmd SOCPS_AudioLDO SOCPS_MMUReFill socps_wfi
           socps_cache_enable)
foreach(name ${in_ram})
  if(NOT out MATCHES "[ \t]\\.wlanfw_ram\\.text[ \t]+[0-9a-f]+ ${name}\n")
    message(FATAL_ERROR "${name} is not in .wlanfw_ram.text:\n${out}")
  endif()
endforeach()
foreach(name SOCPS_SleepCG SOCPS_SleepPG SOCPS_SleepInit)
  if(out MATCHES "[ \t]\\.wlanfw_ram\\.text[ \t]+[0-9a-f]+ ${name}\n")
    message(FATAL_ERROR "${name} runs from flash but is in .wlanfw_ram.text")
  endif()
endforeach()
message("the RAM routines are in .wlanfw_ram.text")
