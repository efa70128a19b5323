# The file types page's tree and the wizard's dialogs: the check-state tree,
# the format properties, advanced parameters and About dialogs, with their
# artwork. A static library of its own, linked into the wizard.
if(TARGET corvalen_dialogs)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)

set(dialogs_dir ${PROJECT_SOURCE_DIR}/app)
add_library(corvalen_dialogs STATIC
  ${dialogs_dir}/CheckStateTree.cpp ${dialogs_dir}/CheckStateTree.h
  ${dialogs_dir}/SpinEdit.cpp ${dialogs_dir}/SpinEdit.h
  ${dialogs_dir}/DialogArtwork.cpp ${dialogs_dir}/DialogArtwork.h
  ${dialogs_dir}/DialogFont.h
  ${dialogs_dir}/FileFormatEdit.cpp ${dialogs_dir}/FileFormatEdit.h ${dialogs_dir}/FileFormatEdit.ui
  ${dialogs_dir}/AdvancedParams.cpp ${dialogs_dir}/AdvancedParams.h ${dialogs_dir}/AdvancedParams.ui
  ${dialogs_dir}/About.cpp ${dialogs_dir}/About.h ${dialogs_dir}/About.ui
  ${PROJECT_SOURCE_DIR}/resources/dialogs.qrc
)
set_target_properties(corvalen_dialogs PROPERTIES
  AUTOMOC ON AUTOUIC ON AUTORCC ON
  AUTOUIC_SEARCH_PATHS ${dialogs_dir})
target_include_directories(corvalen_dialogs PUBLIC ${PROJECT_SOURCE_DIR})
# The dialogs call the wizard's environment (help, ExecuteFile, version
# strings, build settings); the wizard's Types page calls the dialogs.
target_link_libraries(corvalen_dialogs PUBLIC corvalen_core corvalen_gui Qt6::Widgets)
