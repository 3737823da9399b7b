# Run at install time: strips the installed programs, then seals the door again
# so that its self-check covers the stripped bytes.
set(bindir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${LOTMARA_BINDIR}")
foreach(program lotmara lotmara-items)
  if(LOTMARA_STRIP)
    execute_process(COMMAND "${LOTMARA_STRIP}" --strip-unneeded --remove-section=.comment
                            --remove-section=.note "${bindir}/${program}"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "cannot strip ${bindir}/${program}")
    endif()
  endif()
endforeach()
execute_process(COMMAND "${LOTMARA_SEAL}" "${bindir}/lotmara" RESULT_VARIABLE sealed)
if(NOT sealed EQUAL 0)
  message(FATAL_ERROR "cannot seal ${bindir}/lotmara")
endif()
