# Checks that the library needs no Qt and that the importer takes exactly the interface's
# seventeen symbols from it. Run with -DPROGRAM=<importer> -DLIBRARY=<libDVS5.so>.

execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(dynamic MATCHES "libQt")
    message(FATAL_ERROR "DVS5 needs a Qt library:\n${dynamic}")
endif()

execute_process(COMMAND nm -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
execute_process(COMMAND nm -DC --undefined-only ${PROGRAM} OUTPUT_VARIABLE needed RESULT_VARIABLE rc2)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "nm failed")
endif()

set(expected
    "_CreateSAPI5" "_DestroySAPI5" "CSAPI5::InitializeTTS()" "CSAPI5::SetAudioOut(int, int)"
    "CSAPI5::SetVoice(char const*)" "CSAPI5::CountVoices()" "CSAPI5::GetVoice(int, char*, int)"
    "CSAPI5::GetCurrentVoice(char*, int)" "CSAPI5::SetNotifyFlags(int)" "CSAPI5::SetPitch(int)"
    "CSAPI5::SetSpeed(int)" "CSAPI5::SetVolume(int)" "CSAPI5::Speak(char const*)"
    "CSAPI5::SpeakAndWait(char const*)" "CSAPI5::Speaking()" "CSAPI5::StopSpeaking()"
    "CSAPI5::GetLastError() const")

# The symbols of the library that the program takes.
string(REPLACE "\n" ";" neededLines "${needed}")
set(taken "")
foreach(line IN LISTS neededLines)
    string(REGEX REPLACE "^ *U +" "" name "${line}")
    if(name MATCHES "SAPI5" OR name MATCHES "^dvs5::")
        list(APPEND taken "${name}")
    endif()
endforeach()
list(SORT taken)
set(want ${expected})
list(SORT want)
if(NOT taken STREQUAL want)
    message(FATAL_ERROR "The importer takes:\n  ${taken}\nexpected:\n  ${want}")
endif()

foreach(name IN LISTS expected)
    string(FIND "${exported}" " ${name}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "DVS5 does not export ${name}")
    endif()
endforeach()
if(exported MATCHES "\n[0-9a-f]+ [A-Za-z] dvs5::")
    message(FATAL_ERROR "DVS5 exports its internals")
endif()
message(STATUS "DVS5 needs no Qt; the importer takes exactly the 17 interface symbols")
