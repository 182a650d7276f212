export ENV=$HOME/.shinit
