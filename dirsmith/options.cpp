// PLACEHOLDER: replaced by the driver and list files work.
