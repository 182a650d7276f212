# Plugins that redraw the line as it is typed, and fzf's key bindings, each as its
# README.Debian says (syntax highlighting last).
source /usr/share/doc/fzf/examples/key-bindings.zsh
source /usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh
source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh
