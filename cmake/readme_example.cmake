# README's examples, kept honest: the block after a line "```<LANG> readme-example"
# is a program, and the block after "```text <LANG> output" what it prints.
#   -DREADME=... -DLANG=c -DOUT=file.c -P readme_example.cmake     writes the program
#   -DREADME=... -DLANG=c -DRUN="cmd;args" -P readme_example.cmake runs a command and
#                                                                   compares its output
function(readme_block readme opening result)
  # Read whole and cut by position: the code's semicolons and blank lines stay as they are.
  file(READ ${readme} text)
  string(FIND "${text}" "\n${opening}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${readme} has no block ${opening}")
  endif()
  string(LENGTH "\n${opening}\n" opening_length)
  math(EXPR start "${start} + ${opening_length}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

if(DEFINED OUT)
  readme_block(${README} "```${LANG} readme-example" program)
  file(WRITE ${OUT}.new "${program}")
  file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.new)
elseif(DEFINED RUN)
  readme_block(${README} "```text ${LANG} output" expected)
  execute_process(COMMAND ${RUN} OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the ${LANG} example exited with ${status}:\n${output}")
  endif()
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "the ${LANG} example printed\n${output}\nand README shows\n${expected}")
  endif()
endif()
