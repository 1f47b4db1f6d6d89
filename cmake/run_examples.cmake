# Runs the programs on the examples; invoked by the run_examples target.
# PLACEHOLDER: the example runs are added with the examples.
message(STATUS "examples: ${EXAMPLES}, output in ${OUT}")
