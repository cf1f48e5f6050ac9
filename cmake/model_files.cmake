# Where the model files (and the place table) come from, and what proves them: each file's size
# and SHA-256 are fixed when the program is built. A build that names no object store or model
# hub fetches them from the local cloud stand-in, whose files are generated from their paths
# (tools/cloud_standin/object_store_files.*); the defaults below are those files' sizes and
# digests, computed here at configure time.
include_guard(DIRECTORY)

set(ZENTU_OBJECT_STORE_TABLE ${PROJECT_SOURCE_DIR}/tools/cloud_standin/object_store_files.txt)
set(ZENTU_OBJECT_STORE_SCRIPT ${PROJECT_SOURCE_DIR}/tools/cloud_standin/object_store_files.py)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ZENTU_OBJECT_STORE_TABLE} ${ZENTU_OBJECT_STORE_SCRIPT})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${ZENTU_OBJECT_STORE_SCRIPT} ${ZENTU_OBJECT_STORE_TABLE} cmake
  OUTPUT_VARIABLE _zentu_standin_files
  RESULT_VARIABLE _zentu_standin_result)
if(NOT _zentu_standin_result EQUAL 0)
  message(FATAL_ERROR "object_store_files.py failed: ${_zentu_standin_result}")
endif()
cmake_language(EVAL CODE "${_zentu_standin_files}")
set(ZENTU_OBJECT_STORE_HEADER_DIR ${CMAKE_BINARY_DIR}/generated/object_store)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${ZENTU_OBJECT_STORE_SCRIPT} ${ZENTU_OBJECT_STORE_TABLE} header
  OUTPUT_VARIABLE _zentu_standin_header)
file(CONFIGURE OUTPUT ${ZENTU_OBJECT_STORE_HEADER_DIR}/object_store_table.h CONTENT "${_zentu_standin_header}" @ONLY)

# zentu_model_file(NAME PATH): the cache settings ZENTU_<NAME>_SIZE and ZENTU_<NAME>_SHA256, by
# default those of the stand-in's file at PATH.
function(zentu_model_file name path)
  foreach(index RANGE 0 ${ZENTU_STANDIN_FILE_COUNT})
    if("${ZENTU_STANDIN_FILE_${index}_PATH}" STREQUAL "${path}")
      set(ZENTU_${name}_SIZE "${ZENTU_STANDIN_FILE_${index}_SIZE}" CACHE STRING "Size in bytes of ${path}")
      set(ZENTU_${name}_SHA256 "${ZENTU_STANDIN_FILE_${index}_SHA256}" CACHE STRING "SHA-256 of ${path}")
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "the stand-in serves no file ${path}")
endfunction()

set(ZENTU_MODEL_STORE_URL "" CACHE STRING "Base URL of the object store of the models and the place table; empty for the local stand-in")
set(ZENTU_MODEL_HUB_URL "" CACHE STRING "Base URL of the model hub of the speech models; empty for the local stand-in")
zentu_model_file(TEXT_MODEL "/models/siglip2-vit-b-16/textual/model.onnx")
zentu_model_file(PLACE_TABLE "/geonames/cities500.txt")
zentu_model_file(FACE_DETECTOR "/face/yunet/face_detection_yunet_2026may.onnx")
zentu_model_file(FACE_EMBEDDER "/face/auraface/glintr100.onnx")
zentu_model_file(SPEECH_ENCODER
  "/onnx-community/whisper-base/resolve/1846881b6b3a3024392c1eea3ad983695bc23925/onnx/encoder_model_fp16.onnx")
zentu_model_file(SPEECH_DECODER
  "/onnx-community/whisper-base/resolve/1846881b6b3a3024392c1eea3ad983695bc23925/onnx/decoder_model_merged_fp16.onnx")
