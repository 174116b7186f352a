# Sources kept out of the unity batches (see KESTRO_UNITY). Each declares a
# file-local name that another source of its target declares too, declares a
# local name that shadows one (a -Wshadow error), or hides a name of its
# layer's headers from the sources after it; or it has a class with a member
# of a file-local type, which g++ reports (-Wsubobject-linkage) once the file
# is included by another.
set(KESTRO_UNITY_ALONE
  modeler-py/src/api/engine_readers.cpp
  modeler-py/src/api/python_objects.cpp
  modeler-py/src/tables/chains/column_plan.cpp
  modeler-py/src/tables/model/feature_tree.cpp
  modeler-py/src/tables/chains/legacy_column.cpp
  modeler-py/src/tables/matrices/matrix_view.cpp
  modeler-py/src/tables/model/model_services.cpp
  modeler-py/src/tables/profiling.cpp
  modeler-py/src/tables/tables/table_groups.cpp
  modeler-py/src/tables/tables/table_view.cpp
  modeler-py/src/tables/session/warm_drivers.cpp
  modeler-tables-ext/src/view_row.cpp
  modeler-tables-ext/src/view_type.cpp
)
# A source moved or renamed without its entry here would silently join a
# batch again: every entry names a source that exists.
foreach(source ${KESTRO_UNITY_ALONE})
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${source}")
    message(FATAL_ERROR "cmake/unity_alone.cmake names ${source}, which does not exist")
  endif()
endforeach()
set_source_files_properties(${KESTRO_UNITY_ALONE} DIRECTORY ${CMAKE_SOURCE_DIR}
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
