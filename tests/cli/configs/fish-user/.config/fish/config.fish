# A right prompt, vi key bindings, a banner and a working directory.
function fish_right_prompt
    set_color brblack
    date +%T
    set_color normal
end
set -g fish_greeting "Welcome to fish, the friendly interactive shell"
fish_vi_key_bindings
cd /tmp
