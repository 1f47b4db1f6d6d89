# Warnings for every target of the project.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wcast-qual
                      -Wnon-virtual-dtor -Wundef)
elseif(MSVC)
  add_compile_options(/W4)
endif()
