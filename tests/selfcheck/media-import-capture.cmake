# The media import check with and without its picture option, each in a working folder of its
# own: only the run with "--capture-media-import" leaves media-import-check.png, and that picture
# is the whole dialog (a PNG of 860 x 560 pixels).
set(plain ${WORK_DIR}/media-import-plain)
set(captured ${WORK_DIR}/media-import-capture)
file(REMOVE_RECURSE ${plain} ${captured})
file(MAKE_DIRECTORY ${plain} ${captured})

execute_process(COMMAND ${PROGRAM} --media-import-self-test WORKING_DIRECTORY ${plain} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check without the picture option failed with ${result}")
endif()
if(EXISTS ${plain}/media-import-check.png)
  message(FATAL_ERROR "the check wrote its picture without being asked to")
endif()

execute_process(COMMAND ${PROGRAM} --media-import-self-test --capture-media-import WORKING_DIRECTORY ${captured}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check with the picture option failed with ${result}")
endif()
set(picture ${captured}/media-import-check.png)
if(NOT EXISTS ${picture})
  message(FATAL_ERROR "the check wrote no picture")
endif()
# The signature, then the header chunk's length and name, then width and height.
file(READ ${picture} header HEX LIMIT 24)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452")
  message(FATAL_ERROR "media-import-check.png is not a PNG picture")
endif()
string(SUBSTRING ${header} 32 16 size)
if(NOT size STREQUAL "0000035c00000230")
  message(FATAL_ERROR "the picture is not the 860 x 560 dialog (width and height ${size})")
endif()
