/*
 * Picks the user's message for a caught exception by its dynamic type.
 */
#include "core/errors.hpp"

#include <new>

std::string UnexpectedErrorText(const std::exception& error, const std::string& operation)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return "Not enough memory for the " + operation + ": it was ended and its incomplete output removed";
    // Already a whole message, so nothing is put before it; TFileError, being derived, matches
    // too.
    if (dynamic_cast<const TOperationError*>(&error) != nullptr) return error.what();
    return "The " + operation + " ended with an unexpected error: " + error.what();
}
