# SPDX-License-Identifier: GPL-3.0-or-later
# The program's desktop environment and the wizard's dialogs, each a static
# library: the wizard window (corvalen_gui) uses both, the dialogs use the
# environment, and the environment uses neither.
if(TARGET corvalen_dialogs)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)

set(dialogs_dir ${PROJECT_SOURCE_DIR}/app)

# Addresses shown in link labels; the vendor's own are set when packaging.
set(CORVALEN_VENDOR_WEB_ADDRESS "www.example.com" CACHE STRING "The vendor's web site address (host and optional path)")
set(CORVALEN_SUPPORT_EMAIL_ADDRESS "support@example.com" CACHE STRING "The support e-mail address")

# The environment: version strings, help viewer, ExecuteFile and the other
# desktop helpers, build settings, the program's own artwork.
add_library(corvalen_desktop STATIC
  ${dialogs_dir}/Utils.cpp ${dialogs_dir}/Utils.h
  ${dialogs_dir}/BuildSettings.h
  ${dialogs_dir}/HelpViewer.cpp ${dialogs_dir}/HelpViewer.h
  ${dialogs_dir}/platform/VersionResource.h
  ${PROJECT_SOURCE_DIR}/resources/Corvalen.qrc
)
if(WIN32)
  target_sources(corvalen_desktop PRIVATE ${dialogs_dir}/platform/win32/VersionResource.cpp)
  target_link_libraries(corvalen_desktop PRIVATE version)
else()
  target_sources(corvalen_desktop PRIVATE ${dialogs_dir}/platform/linux/VersionResource.cpp)
endif()
set_target_properties(corvalen_desktop PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(corvalen_desktop PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(corvalen_desktop PUBLIC
  CORVALEN_VENDOR_WEB_ADDRESS="${CORVALEN_VENDOR_WEB_ADDRESS}"
  CORVALEN_SUPPORT_EMAIL_ADDRESS="${CORVALEN_SUPPORT_EMAIL_ADDRESS}")
target_link_libraries(corvalen_desktop PUBLIC corvalen_platform Qt6::Widgets)
corvalen_layer_check(corvalen_desktop)

# The file types page's tree and the dialogs: the check-state tree, the
# format properties, advanced parameters and About dialogs, with their artwork.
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
target_link_libraries(corvalen_dialogs PUBLIC corvalen_desktop corvalen_detection corvalen_structure corvalen_settings
  corvalen_media Qt6::Widgets)
corvalen_layer_check(corvalen_dialogs)
