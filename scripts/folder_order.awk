# The folder order shared by scripts/check_includes.sh and scripts/check_layers.sh, given as
# -v order="folder ..." (lowest first) and -v excepted="..." (the declared exceptions, one a line):
# rank[folder] is a folder's place in the order, allowed[line] an exception, and folder(path) the
# folder a path belongs to.

# The longest folder of the order that the path starts with ("" for none).
function folder(path,   i, best) {
  best = ""
  for (i = 1; i <= n; i++)
    if (index(path, tops[i] "/") == 1 && length(tops[i]) > length(best)) best = tops[i]
  return best
}

BEGIN {
  n = split(order, tops, " ")
  for (i = 1; i <= n; i++) rank[tops[i]] = i
  m = split(excepted, lines, "\n")
  for (i = 1; i <= m; i++) if (lines[i] != "") allowed[lines[i]] = 1
}
