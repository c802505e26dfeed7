# Libraries of one folder each, linked along the layers of the design:
#
#   drivers -> frontend, models, audio, decoder -> common -> platform
#   decoder -> models (the word decision reads the model store and the state
#              likelihoods)
#   interop -> drivers (the field's model sets in and out)
#   training -> interop (the trainer writes its set in the field's form too)
#   tools (thin mains) -> training, interop or drivers
#   python -> training (and what it links)
#
# A layer's sources and its users see only the headers of the folders they may
# include: each target gets an include tree of its own in the build folder,
# holding a link to its own folder and to the folders of the layers it links,
# directly or through others. The repository root is on no include path, so an
# include against the arrows ("frontend/..." including "models/models.h")
# fails to compile.

define_property(TARGET PROPERTY HMM_VISIBLE_FOLDERS
  BRIEF_DOCS "Source folders whose headers the target may include"
  FULL_DOCS "Its own folder and those of the layers it links, directly or through others.")

# Makes the include tree of target from the folders given and those visible
# to the layers it links.
function(hmm_include_tree target)
  cmake_parse_arguments(T "" "" "FOLDERS;LAYERS" ${ARGN})
  set(folders ${T_FOLDERS})
  foreach(layer IN LISTS T_LAYERS)
    get_target_property(inherited ${layer} HMM_VISIBLE_FOLDERS)
    list(APPEND folders ${inherited})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_target_properties(${target} PROPERTIES HMM_VISIBLE_FOLDERS "${folders}")
  set(tree "${CMAKE_BINARY_DIR}/include-trees/${target}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}")
  foreach(folder IN LISTS folders)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${tree}/${folder}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE "${tree}")
endfunction()

# hmm_add_layer(<name> FOLDER <folder> SOURCES <file>... [LAYERS <layer>...])
function(hmm_add_layer name)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;LAYERS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_LAYERS})
  hmm_include_tree(${name} FOLDERS ${L_FOLDER} LAYERS ${L_LAYERS})
endfunction()

# hmm_add_program(<name> SOURCE <main> LAYERS <layer>...): a thin main.
function(hmm_add_program name)
  cmake_parse_arguments(P "" "SOURCE" "LAYERS" ${ARGN})
  add_executable(${name} ${P_SOURCE})
  target_link_libraries(${name} PRIVATE ${P_LAYERS})
  hmm_include_tree(${name} LAYERS ${P_LAYERS})
endfunction()
