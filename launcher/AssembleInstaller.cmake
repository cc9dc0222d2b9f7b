# quillmere_assemble_installer(OUTPUT SCRIPT PACKAGE)
#
# Adds a build rule that writes the installer file OUTPUT from the launcher
# built here, the install script SCRIPT and the package PACKAGE (absolute
# paths, or paths relative to the calling CMakeLists.txt's build folder).
# The rule reruns whenever the launcher, the assembler, SCRIPT or PACKAGE
# changes. A file produced by another custom command in the same folder can
# be given as PACKAGE. Hang the output on a target to have it built, e.g.:
#
#   quillmere_assemble_installer(${PROJECT_SOURCE_DIR}/dist/quillmere-installer
#                                ${PROJECT_SOURCE_DIR}/installer/install.sh
#                                ${rpm_file})
#   add_custom_target(installer ALL
#                     DEPENDS ${PROJECT_SOURCE_DIR}/dist/quillmere-installer)
function(quillmere_assemble_installer output script package)
  if(NOT ARGC EQUAL 3)
    message(FATAL_ERROR
            "quillmere_assemble_installer(OUTPUT SCRIPT PACKAGE) takes three arguments")
  endif()
  cmake_path(ABSOLUTE_PATH output BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE)
  cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE)
  cmake_path(ABSOLUTE_PATH package BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
             NORMALIZE)
  cmake_path(GET output PARENT_PATH output_folder)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_folder}
    COMMAND quillmere-assemble $<TARGET_FILE:quillmere-launcher> ${script}
            ${package} ${output}
    DEPENDS quillmere-assemble quillmere-launcher ${script} ${package}
    COMMENT "Assembling the installer ${output}"
    VERBATIM)
endfunction()
