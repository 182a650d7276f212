# A careful user: unset parameters are errors, vi key bindings, a banner, a working directory.
set -u
set -o vi
echo "Welcome back, $USER. Today is $(date +%A)."
cd /tmp
PS1='\[\e[1;32m\]\u@\h\[\e[0m\]:\[\e[1;34m\]\w\[\e[0m\]\n\$ '
