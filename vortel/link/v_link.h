// Reply-chain linking.
#pragma once

// Relinks the reply chains of the areas listed in `echotoss_name` (null: all).
void link_mail(const char* echotoss_name);
