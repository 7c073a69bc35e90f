# Turns one scdoc page into a gzipped roff page:
#   cmake -DSCDOC=scdoc -DGZIP=gzip -DINPUT=x.8.scd -DOUTPUT=x.8.gz -P man_page.cmake
#
# scdoc opens every section and block with a paragraph break, which man
# renders as nothing but which linters report ("skipping paragraph macro").
# Those empty paragraphs are dropped here, so that the pages lint clean.
foreach(var SCDOC GZIP INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${SCDOC}
  INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE roff
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${INPUT}:\n${errors}")
endif()

# A paragraph break is empty when a heading, another break or the end of the
# page follows it, or when it follows the title or a heading. One that ends
# an indented block belongs after the block, where it parts the block from
# the text that follows.
set(previous "")
while(NOT previous STREQUAL roff)
  set(previous "${roff}")
  string(REGEX REPLACE "\n\\.P\n\\.RE\n" "\n.RE\n.P\n" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n(\\.(SH|SS|P|PP|TH) )" "\n\\1" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n(\\.(P|PP)\n)" "\n\\1" roff "${roff}")
  string(REGEX REPLACE "(\n\\.(TH|SH|SS) [^\n]*\n)\\.P\n" "\\1" roff "${roff}")
  string(REGEX REPLACE "\n\\.P\n$" "\n" roff "${roff}")
endwhile()

get_filename_component(name ${OUTPUT} NAME)
string(REGEX REPLACE "\\.gz$" "" name ${name})
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
set(plain ${dir}/${name})
file(WRITE ${plain} "${roff}")
# -n keeps the name and time out of the archive, so that equal pages give
# equal files.
execute_process(
  COMMAND ${GZIP} -9 -n -c ${plain}
  OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
