POWERLEVEL9K_RIGHT_PROMPT_ELEMENTS=(status time)
POWERLEVEL9K_PROMPT_ON_NEWLINE=true
source /usr/share/powerlevel9k/powerlevel9k.zsh-theme
