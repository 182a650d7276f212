[[ $- = *i* ]] && source /usr/share/liquidprompt/liquidprompt
