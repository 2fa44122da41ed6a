# The GUI output acceptance run in its scripted form, with the real window on the test script's X
# display, playing a generated clip with sound to an NDI output of the stand-in runtime with
# embedded audio: it must accept the run, and its report must show the play, pause, resume and
# stop it went through, the frames the route counted and the progress file it left.
# Arguments: PROGRAM, STANDIN_DIR, WORK_DIR.
string(RANDOM LENGTH 8 suffix)
set(folder "${WORK_DIR}/gui-output-${suffix}")
file(MAKE_DIRECTORY "${folder}")
set(media "${folder}/clip.mp4")
set(report "${folder}/gui-output.json")
execute_process(
  COMMAND ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=10
          -f lavfi -i sine=frequency=440:duration=10:sample_rate=48000
          -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "${media}"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "ffmpeg could not make the clip")
endif()
set(ENV{NDI_RUNTIME_DIR_V6} "${STANDIN_DIR}")
set(ENV{QT_QPA_PLATFORM} "xcb")
execute_process(
  COMMAND "${PROGRAM}" --gui-output-self-test --media "${media}" --embedded-audio
          --source-name "Lumorin GUI Run ${suffix}" --output-report "${report}"
  WORKING_DIRECTORY "${folder}"
  RESULT_VARIABLE result ERROR_VARIABLE errors
  TIMEOUT 120)
set(written "")
if(EXISTS "${report}")
  file(READ "${report}" written)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "exit ${result}\n${errors}\n${written}")
endif()
foreach(key paused resumed stopped)
  string(JSON value GET "${written}" ${key})
  if(NOT value STREQUAL "ON" AND NOT value STREQUAL "true")
    message(FATAL_ERROR "${key} is ${value}\n${written}")
  endif()
endforeach()
string(JSON routed GET "${written}" mediaFrameMetrics frames)
string(JSON sent GET "${written}" frames)
string(JSON fps TYPE "${written}" config fps)
if(routed LESS 31 OR sent LESS 61 OR NOT fps STREQUAL "STRING")
  message(FATAL_ERROR "routed ${routed}, sent ${sent}, fps as ${fps}\n${written}")
endif()
if(NOT EXISTS "${report}.progress")
  message(FATAL_ERROR "no progress file")
endif()
file(READ "${report}.progress" progress)
string(JSON partial GET "${progress}" partial)
if(NOT partial STREQUAL "ON" AND NOT partial STREQUAL "true")
  message(FATAL_ERROR "progress file not partial\n${progress}")
endif()
message(STATUS "routed ${routed} frames, sent ${sent}")
file(REMOVE_RECURSE "${folder}")
