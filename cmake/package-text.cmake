# A text of the release package as a Windows editor should get it: Windows
# line ends, a UTF-8 byte order mark, and links between the packaged guides
# ("](name.md)") pointing at their packaged names ("](name.txt)"), with a
# link text that is such a name ("[name.md]") renamed too; a guide's own
# check, "quillhost --check docs/name.md" and the summary line it prints,
# as quillhost.exe runs it on the packaged file. Included by the package's
# install step and by its check, so both make it alike.
function(qb_package_text from to)
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX REPLACE "quillhost --check docs/([A-Za-z0-9_-]+)\\.md" "quillhost.exe --check --markdown \\1.txt"
         text "${text}")
  string(REGEX REPLACE "\n(docs/)?([A-Za-z0-9_-]+)\\.md: ([0-9]+ expectations)" "\n\\2.txt: \\3" text "${text}")
  string(REGEX REPLACE "\\[([A-Za-z0-9_-]+)\\.md\\]\\(" "[\\1.txt](" text "${text}")
  string(REGEX REPLACE "\\]\\(([A-Za-z0-9_-]+)\\.md\\)" "](\\1.txt)" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 bom)
  file(WRITE "${to}" "${bom}${text}")
endfunction()
