/*
 * Counts a TLS stream cut off without its closing notification as ended, like a plain end of file.
 */
#include <vesk/proto/frame.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace vesk::proto::detail {

bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace vesk::proto::detail
