# The chip build's archive: one relocatable ARM object per module (arm-none-eabi-objdump -f),
# for the ARMv8-M main line of the Cortex-M33, and no header from the host's /usr/include in
# any of them (ninja's dependency records; newlib's own headers are the chip's C library).
# OBJECTS names the objects in full, without ".o" (blehost_scheduler, wlanfw_init, ...).
#   cmake -DARCHIVE=... -DOBJDUMP=... -DNINJA=... -DBUILD_DIR=... -DOBJECTS="a;b" -P this

execute_process(COMMAND ${OBJDUMP} -f ${ARCHIVE} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${ARCHIVE}: ${err}")
endif()
message("${out}")

string(REGEX MATCHALL "\n[^ \n]+:[ ]+file format [^\n]+" members "${out}")
list(LENGTH members n_members)
list(LENGTH OBJECTS n_modules)
if(NOT n_members EQUAL n_modules)
  message(FATAL_ERROR "expected ${n_modules} objects, found ${n_members}")
endif()
foreach(m ${OBJECTS})
  if(NOT out MATCHES "\n${m}\\.o:[ ]+file format elf32-littlearm\narchitecture: armv8-m\\.main,")
    message(FATAL_ERROR "no ARMv8-M object ${m}.o in the archive")
  endif()
endforeach()
string(REGEX MATCHALL "architecture: [^,]+" archs "${out}")
foreach(a ${archs})
  if(NOT a STREQUAL "architecture: armv8-m.main")
    message(FATAL_ERROR "object for another architecture: ${a}")
  endif()
endforeach()

execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t deps OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ninja -t deps failed")
endif()
list(GET OBJECTS 0 first_object)
if(NOT deps MATCHES "${first_object}")
  message(FATAL_ERROR "no dependency records for the modules: build first")
endif()
# Debian keeps newlib's headers under /usr/include/newlib; everything else there is the host's.
string(REGEX MATCHALL "\n[ ]+/usr/include/[^\n]+" host_headers "${deps}")
# mbed TLS's headers are one set for every architecture (Debian shares them between its
# architectures); the WLAN driver's key wrap declares its AES-ECB calls from them, and the
# chip links an mbed TLS of that version.
list(FILTER host_headers EXCLUDE REGEX "^\n[ ]+/usr/include/mbedtls/")
foreach(h ${host_headers})
  if(NOT h MATCHES "^\n[ ]+/usr/include/newlib/")
    message(FATAL_ERROR "a chip object includes a host header:${h}")
  endif()
endforeach()
message("soc-m33: ${n_members} ARMv8-M objects, no host headers")
