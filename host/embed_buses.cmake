# Turns the shipped bus definition file into a C++ string constant.
file(READ ${INPUT} content)
file(WRITE ${OUTPUT} "namespace halhost {\nextern const char* const kShippedBusDefinitions;\nconst char* const kShippedBusDefinitions = R\"halbuses(${content})halbuses\";\n}\n")
