# Makes one manual: groff with the ms macros from IN to the PDF file OUT.
execute_process(COMMAND "${GROFF}" -ms -Tpdf -P-pa4 "${IN}" OUTPUT_FILE "${OUT}.tmp"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "groff failed on ${IN}: ${rc}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
