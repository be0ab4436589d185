# The vocabulary of the debug inventory (DebugInventory.cmake), shared by the configure step and
# the table generator. Macros, so that what they record lands in the including scope.

# pixcomp_debug_document(<key> <path>): a source document. A relative path is one of the library's
# own files, relative to the project, and carries the MD5 of its content; an absolute path is an
# engine source and carries no checksum.
macro(pixcomp_debug_document key path)
    list(APPEND PIXCOMP_DEBUG_DOCUMENTS ${key})
    set(PIXCOMP_DEBUG_DOCUMENT_${key}_PATH "${path}")
endmacro()

# pixcomp_debug_method(<key> <document> <points> FUNCTION <function> | SIGNATURE <signature>)
#  - own methods name the C++ function that holds their code, as the source defines it, e.g.
#    FUNCTION "PixelBlends::Normal(Color32&, Color32&, Color32&)"; their <points> sequence points
#    are found in that function at build time;
#  - engine methods give the fully qualified name and signature that their hash is taken from,
#    and get <points> synthetic sequence points.
macro(pixcomp_debug_method key document points kind text)
    list(APPEND PIXCOMP_DEBUG_METHODS ${key})
    set(PIXCOMP_DEBUG_METHOD_${key}_DOCUMENT ${document})
    set(PIXCOMP_DEBUG_METHOD_${key}_POINTS ${points})
    set(PIXCOMP_DEBUG_METHOD_${key}_${kind} "${text}")
endmacro()

# pixcomp_debug_entry(<index> M <m> D <d> P <p> METHODS <method0> <method1>...): an entry's
# methods in table order, method 0 its own. M, D and P are the counts the entry must come out
# with; the generator derives them from the methods and fails the build if they differ.
macro(pixcomp_debug_entry index)
    cmake_parse_arguments(PIXCOMP_DEBUG_ENTRY "" "M;D;P" "METHODS" ${ARGN})
    list(APPEND PIXCOMP_DEBUG_ENTRIES ${index})
    set(PIXCOMP_DEBUG_ENTRY_${index}_M ${PIXCOMP_DEBUG_ENTRY_M})
    set(PIXCOMP_DEBUG_ENTRY_${index}_D ${PIXCOMP_DEBUG_ENTRY_D})
    set(PIXCOMP_DEBUG_ENTRY_${index}_P ${PIXCOMP_DEBUG_ENTRY_P})
    set(PIXCOMP_DEBUG_ENTRY_${index}_METHODS ${PIXCOMP_DEBUG_ENTRY_METHODS})
endmacro()

# True when the document's path is relative to the project: one of the library's own sources.
function(pixcomp_debug_is_own document result)
    if(IS_ABSOLUTE "${PIXCOMP_DEBUG_DOCUMENT_${document}_PATH}")
        set(${result} FALSE PARENT_SCOPE)
    else()
        set(${result} TRUE PARENT_SCOPE)
    endif()
endfunction()
