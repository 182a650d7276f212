# A new Debian user's files, as /etc/skel gives them, with the colour prompt switched on
# and fzf's key bindings as its README.Debian says.
. /etc/skel/.profile
