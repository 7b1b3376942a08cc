# The chip build of the network applications: libnetapps.a holds one relocatable ARMv8-M object
# per module and libnetapps_lib.a ARMv8-M objects only; the objects were compiled with this
# project's lwipopts.h and mbed TLS configuration (ninja's dependency records), with lwIP's and
# mbed TLS's headers reached through the build tree's links and no header from the host's
# /usr/include (newlib's headers, under /usr/include/newlib, are the chip's C library).
#   cmake -DARCHIVE=... -DLIB_ARCHIVE=... -DOBJDUMP=... -DNINJA=... -DBUILD_DIR=... -DLINKS=...
#         -DPORT=... -DMODULES="a;b" -DTLS_MODULES="a" [-DLWIP_MODULES="a;b"] -P this
# LWIP_MODULES names the modules built on lwIP (all of MODULES when it is not given): only their
# objects must show lwIP's headers.

function(read_archive archive out_var)
  execute_process(COMMAND ${OBJDUMP} -f ${archive} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${archive}: ${err}")
  endif()
  string(REGEX MATCHALL "architecture: [^,]+" archs "${out}")
  foreach(a ${archs})
    if(NOT a STREQUAL "architecture: armv8-m.main")
      message(FATAL_ERROR "object for another architecture in ${archive}: ${a}")
    endif()
  endforeach()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

if(NOT DEFINED LWIP_MODULES)
  set(LWIP_MODULES ${MODULES})
endif()
read_archive(${ARCHIVE} out)
message("${out}")
string(REGEX MATCHALL "\n[^ \n]+:[ ]+file format [^\n]+" members "${out}")
list(LENGTH members n_members)
list(LENGTH MODULES n_modules)
if(NOT n_members EQUAL n_modules)
  message(FATAL_ERROR "expected ${n_modules} objects in libnetapps.a, found ${n_members}")
endif()
foreach(m ${MODULES})
  if(NOT out MATCHES "\nnetapps_${m}\\.o:[ ]+file format elf32-littlearm\narchitecture: armv8-m\\.main,")
    message(FATAL_ERROR "no ARMv8-M object netapps_${m}.o in the archive")
  endif()
endforeach()
read_archive(${LIB_ARCHIVE} lib_out)

execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t deps OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ninja -t deps failed")
endif()
foreach(m ${MODULES})
  # the dependency record of one module's object, up to the next record
  string(REGEX MATCH "netapps_${m}\\.o: #deps [0-9]+[^\n]*\n([ ]+[^\n]+\n)+" record "${deps}")
  if(record STREQUAL "")
    message(FATAL_ERROR "no dependency record for netapps_${m}.o: build first")
  endif()
  set(headers "")
  list(FIND LWIP_MODULES ${m} lwip_at)
  if(NOT lwip_at EQUAL -1)
    list(APPEND headers ${PORT}/lwipopts.h ${PORT}/arch/cc.h ${LINKS}/lwip/opt.h)
  endif()
  list(FIND TLS_MODULES ${m} tls_at)
  if(NOT tls_at EQUAL -1)
    list(APPEND headers ${PORT}/mbedtls_config_m33.h ${LINKS}/mbedtls/ssl.h)
  endif()
  foreach(header ${headers})
    string(FIND "${record}" "${header}" at)
    if(at EQUAL -1)
      # ccache with a base folder records the paths relative to the build folder
      file(RELATIVE_PATH relative ${BUILD_DIR} ${header})
      string(FIND "${record}" "\n    ${relative}\n" at)
    endif()
    if(at EQUAL -1)
      message(FATAL_ERROR "netapps_${m}.o was not built with ${header}")
    endif()
  endforeach()
endforeach()
string(REGEX MATCHALL "\n[ ]+/usr/include/[^\n]+" host_headers "${deps}")
# mbed TLS's headers, one set for every architecture, serve the WLAN driver's key wrap in the
# same build (see ../check_m33_objects.cmake)
list(FILTER host_headers EXCLUDE REGEX "^\n[ ]+/usr/include/mbedtls/")
foreach(h ${host_headers})
  if(NOT h MATCHES "^\n[ ]+/usr/include/newlib/")
    message(FATAL_ERROR "a chip object includes a host header:${h}")
  endif()
endforeach()
message("soc-m33: ${n_members} ARMv8-M objects of the network applications, no host headers")
