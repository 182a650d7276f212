force_color_prompt=yes
. /etc/skel/.bashrc
source /usr/share/doc/fzf/examples/key-bindings.bash
