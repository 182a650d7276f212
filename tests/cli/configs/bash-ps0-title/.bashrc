# A start time before each command, the running command in the window title.
PS0='[started \t]\n'
trap 'printf "\e]0;%s\a" "$BASH_COMMAND"' DEBUG
PS1='\[\e]0;\u@\h: \w\a\]\[\e[33m\]\t\[\e[0m\] \w \$ '
