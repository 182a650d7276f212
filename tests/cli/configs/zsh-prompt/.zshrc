# A two-line coloured prompt, a right prompt, the window title, vi key bindings,
# exit statuses printed, a banner and a working directory.
autoload -Uz colors && colors
PROMPT=$'%{\e[1;32m%}%n@%m%{\e[0m%} %{\e[34m%}%~%{\e[0m%}\n%# '
RPROMPT='%(?..%F{red}[%?]%f) %T'
precmd() { print -Pn '\e]0;%n@%m: %~\a' }
preexec() { print -Pn '\e]0;%n@%m: ' ; print -rn -- "$1"; print -n '\a' }
bindkey -v
setopt print_exit_value
echo "Welcome to zsh $ZSH_VERSION"
cd /tmp
