# Run by cpack before it packs (CPACK_PRE_BUILD_SCRIPTS): signs every staged
# .exe with the certificate and key named by TALVO_SIGN_CERT and TALVO_SIGN_KEY
# (PEM files); nothing when they are not set. After the strip, which would
# break a signature.
if(NOT DEFINED ENV{TALVO_SIGN_CERT} OR NOT DEFINED ENV{TALVO_SIGN_KEY})
  return()
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
foreach(program IN LISTS programs)
  execute_process(COMMAND osslsigncode sign -certs $ENV{TALVO_SIGN_CERT} -key $ENV{TALVO_SIGN_KEY}
                          -h sha256 -n "${CPACK_PACKAGE_NAME}" -in ${program} -out ${program}.signed
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "Cannot sign ${program}")
  endif()
  file(RENAME ${program}.signed ${program})
  message(STATUS "Signed ${program}")
endforeach()
