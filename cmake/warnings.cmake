# Warnings for every target of the project.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wcast-qual
                      -Wnon-virtual-dtor -Wundef)
elseif(MSVC)
  add_compile_options(/W4)
endif()

# GCC 12 reports -Wrestrict inside libstdc++'s own std::string code when
# optimizing (GCC bug 105329); those reports say nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
