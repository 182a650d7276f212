# An OSC 133 integration that resets the cursor shape (vi mode's block or bar) right after
# its C mark, before the command's output.
PS0='\e]133;C\a\e[0 q'
PROMPT_COMMAND='printf "\e]133;D;%s\a" "$?"'
PS1='\[\e]133;A\a\]\$ \[\e]133;B\a\]'
