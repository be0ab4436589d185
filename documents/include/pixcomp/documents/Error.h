// The one kind of failure the documents report: a subject (usually a file, an entry or a layer)
// and the reason, so that a program can print it as one line "SUBJECT: REASON".
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace pixcomp::documents {

class Error : public std::runtime_error {
  public:
    Error(std::string subject, const std::string& reason)
        : std::runtime_error(subject.empty() ? reason : subject + ": " + reason),
          subject_(std::move(subject)) {}

    const std::string& Subject() const { return subject_; }

  private:
    std::string subject_;
};

}  // namespace pixcomp::documents
