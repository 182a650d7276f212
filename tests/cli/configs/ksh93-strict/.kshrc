# Unset parameters are errors, vi key bindings, the title and a coloured prompt.
set -u
set -o vi
PS1=$'\E]0;${USER:-me}@ksh: ${PWD}\a\E[36m${PWD}\E[0m $ '
echo "ksh93 ready"
