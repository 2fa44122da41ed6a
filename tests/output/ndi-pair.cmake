# An NDI sender process and a receiver process through the stand-in runtime, started together:
# the sender sends the test card with its test tone, the receiver must find it, receive picture
# and sound, and measure 440 Hz on channel 1 and 880 Hz on channel 2.
# Arguments: PROGRAM, STANDIN_DIR, WORK_DIR.
string(RANDOM LENGTH 8 suffix)
set(source "Lumorin Pair ${suffix}")
set(report "${WORK_DIR}/ndi-pair-receive.json")
set(sendReport "${WORK_DIR}/ndi-pair-send.json")
file(REMOVE "${report}" "${sendReport}")
set(ENV{NDI_RUNTIME_DIR_V6} "${STANDIN_DIR}")
set(ENV{QT_QPA_PLATFORM} "offscreen")
# Both commands of one execute_process run at the same time.
execute_process(
  COMMAND "${PROGRAM}" --output-test --kind NDI --embedded-audio --seconds 14 --source-name "${source}"
          --output-report "${sendReport}"
  COMMAND "${PROGRAM}" --ndi-receive-test --source "${source}" --seconds 6 --expect-audio
          --output-report "${report}"
  RESULTS_VARIABLE results
  OUTPUT_QUIET ERROR_VARIABLE errors
  TIMEOUT 120)
list(GET results 0 sendResult)
list(GET results 1 receiveResult)
if(NOT sendResult EQUAL 0 OR NOT receiveResult EQUAL 0)
  message(FATAL_ERROR "sender exit ${sendResult}, receiver exit ${receiveResult}\n${errors}")
endif()
file(READ "${report}" received)
string(JSON left GET "${received}" leftHz)
string(JSON right GET "${received}" rightHz)
string(JSON library GET "${received}" ndiRuntimeLibrary)
string(JSON standIn GET "${received}" ndiRuntimeStandIn)
foreach(pair "left;440" "right;880")
  list(GET pair 0 name)
  list(GET pair 1 expected)
  set(measured ${${name}})
  # CMake has no floating point: compare the integer part within 10 Hz.
  string(REGEX REPLACE "\\..*" "" whole "${measured}")
  math(EXPR difference "${whole} - ${expected}")
  if(difference GREATER 10 OR difference LESS -10)
    message(FATAL_ERROR "${name} channel measured ${measured} Hz, expected ${expected} Hz")
  endif()
endforeach()
if(NOT standIn)
  message(FATAL_ERROR "the receiver did not run on the stand-in runtime: ${library}")
endif()
message(STATUS "received ${left} Hz and ${right} Hz through ${library}")
