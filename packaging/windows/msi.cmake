# murmelo_msi(<output.msi> <version> <program target>): the Windows installer package of the
# given program, built with wixl from murmelo_helper.wxs. wixl takes file names relative to
# where it runs, so the program and the icon are staged in a folder of their own first.
find_program(MURMELO_WIXL wixl REQUIRED)

function(murmelo_msi output version program)
  get_filename_component(name ${output} NAME)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${name}.stage)
  set(wxs ${PROJECT_SOURCE_DIR}/packaging/windows/murmelo_helper.wxs)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${stage}/murmelo_helper.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/icons/icon.ico ${stage}/icon.ico
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${MURMELO_WIXL} -D Version=${version} -D Executable=murmelo_helper.exe -D Icon=icon.ico
            -o ${output} ${wxs}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${wxs} ${program} ${PROJECT_SOURCE_DIR}/icons/icon.ico
    COMMENT "Windows installer ${name}"
    VERBATIM)
endfunction()
