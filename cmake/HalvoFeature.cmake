# halvo_add_feature(<name> SOURCES ... [QML_FILES ...] [DEPS ...] [MODULE <Name>])
#
# One feature: the static library halvo_feature_<name> (state, actions, reducer, view model)
# and its QML module "Halvo.Features.<Name>" (MODULE, by default <name> in CamelCase:
# network_status gives NetworkStatus), whose QML files are compiled by qmlcachegen and sit at
# the module's root whatever folder they come from. View models reach QML with QML_ELEMENT.
# DEPS are the libraries the feature uses; a library that is itself a QML module (Halvo.Design)
# also becomes a dependency of the feature's module. Linking halvo_feature_<name> registers
# the module, so `import Halvo.Features.<Name>` works in any program that links it.
function(halvo_add_feature name)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;QML_FILES;DEPS" ${ARGN})
  if(NOT ARG_MODULE)
    string(REPLACE "_" ";" words "${name}")
    set(ARG_MODULE "")
    foreach(word ${words})
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND ARG_MODULE "${first}${rest}")
    endforeach()
  endif()
  set(target halvo_feature_${name})

  halvo_add_library(${target} SOURCES ${ARG_SOURCES} DEPS halvo_store Qt6::Core Qt6::Qml Qt6::Quick ${ARG_DEPS})

  set(qml_deps QtQuick)
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      get_target_property(uri ${dep} QT_QML_MODULE_URI)
      if(uri)
        list(APPEND qml_deps ${uri})
      endif()
    endif()
  endforeach()

  foreach(file ${ARG_QML_FILES})
    get_filename_component(base "${file}" NAME)
    set_source_files_properties("${file}" PROPERTIES QT_RESOURCE_ALIAS "${base}")
  endforeach()

  qt_add_qml_module(${target}
    URI Halvo.Features.${ARG_MODULE}
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/qml/Halvo/Features/${ARG_MODULE}"
    QML_FILES ${ARG_QML_FILES}
    DEPENDENCIES ${qml_deps})
  # The module's plugin carries its registration; whoever links the feature gets it.
  target_link_libraries(${target} INTERFACE ${target}plugin)
  # Every feature's QML is checked by the run's one qmllint target (scripts/test builds it).
  if(TARGET ${target}_qmllint)
    add_dependencies(halvo_qmllint ${target}_qmllint)
  endif()
endfunction()
