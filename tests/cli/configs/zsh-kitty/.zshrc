# kitty's shell integration (Debian's kitty-shell-integration), enabled as its own notes say for a
# shell kitty did not start: OSC 133 marks of its own, and the window title and the cursor shape
# set in preexec, before the command runs.
export KITTY_SHELL_INTEGRATION="enabled"
autoload -Uz -- /usr/lib/kitty/shell-integration/zsh/kitty-integration
kitty-integration
unfunction kitty-integration
